# Tests of the speech engine: tokenizer, voices, download, ONNX Runtime and synthesis.
include_guard(GLOBAL)
find_program(QUIRE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
pkg_check_modules(QUIRE_TTS_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

quire_test(tts_voices_test
  SOURCES engine/tokenizer_test.cpp engine/voices_test.cpp
  DEPS quire_tts)
target_compile_definitions(tts_voices_test PRIVATE QUIRE_SYSTEM_PYTHON="${QUIRE_SYSTEM_PYTHON}")

quire_test(tts_download_test
  SOURCES engine/download_test.cpp
  DEPS quire_tts quire_test_support PkgConfig::QUIRE_TTS_TEST_HTTPLIB)

quire_test(tts_ort_test
  SOURCES engine/ort_test.cpp
  DEPS quire_tts_ort quire_test_support)
target_compile_definitions(tts_ort_test PRIVATE QUIRE_SYSTEM_PYTHON="${QUIRE_SYSTEM_PYTHON}")

quire_test(tts_synth_test
  SOURCES engine/synth_test.cpp
  DEPS quire_tts quire_test_support)
target_compile_definitions(tts_synth_test PRIVATE QUIRE_SYSTEM_PYTHON="${QUIRE_SYSTEM_PYTHON}")
