# The speech engine: model files and their download, tokenizer, voices, synthesizer.
include_guard(GLOBAL)
pkg_check_modules(QUIRE_TTS_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QUIRE_TTS_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(quire_tts PUBLIC quire_tts_ort fmt::fmt
  PRIVATE PkgConfig::QUIRE_TTS_CURL PkgConfig::QUIRE_TTS_ZLIB)
target_link_libraries(quire_tts PUBLIC quire_tts_g2p quire_net)
