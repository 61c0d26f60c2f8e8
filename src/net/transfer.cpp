/*
 * Drives one easy handle through rounds of perform, message reading and polling, so that a stop
 * request can break the wait between rounds.
 */
#include "net/transfer.h"

#include <mutex>

namespace quire::net {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode perform(CURL* easy, CURLM* multi, const std::stop_token& stop, CURLMcode* multi_error) {
  auto failed = [&](CURLMcode mc) {
    if (multi_error) *multi_error = mc;
    return CURLE_FAILED_INIT;
  };
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) return failed(mc);
  // Destroyed on return, so no wakeup reaches multi after that. If stop was already requested, the
  // callback runs right here.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    if (stop.stop_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      result = failed(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    // A wakeup sent after the stop check above still ends this wait at once; without one it lasts
    // at most a second.
    if (CURLMcode mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
      result = failed(mc);
      break;
    }
  }
  // Every exit from the loop passes here, so easy is detached on errors and stops too.
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace quire::net
