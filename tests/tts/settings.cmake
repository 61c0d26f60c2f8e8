# The read-aloud settings and what the settings panel shares with the reading view.
quire_test(tts_settings_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings/config_test.cpp
  DEPS quire_tts quire_test_support)
