#pragma once
// One HTTP transfer that a stop token cancels at once, shared by the book-source client
// and the model download: the easy handle runs on a multi handle of its own, whose wait a
// stop request wakes, so a request in flight ends without waiting for the network.
#include <curl/curl.h>

#include <stop_token>

namespace quire::net {

// Sets libcurl up, once per process; any thread, before any handle is made.
void init_curl();

// Runs `easy` on `multi` to its end and returns its result: CURLE_ABORTED_BY_CALLBACK
// when `stop` was requested first, CURLE_FAILED_INIT when the multi handle failed (its
// code in `multi_error`, when given). `easy` is added to `multi` and taken off again.
CURLcode perform(CURL* easy, CURLM* multi, const std::stop_token& stop,
                 CURLMcode* multi_error = nullptr);

}  // namespace quire::net
