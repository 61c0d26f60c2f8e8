# Playback queue, chapter reader and audio output.
quire_test(tts_playback_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/playback/queue_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/playback/split_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/playback/chapter_test.cpp
  DEPS quire_tts)

# Opens the default audio output and reports what happened; run by the device tests
# in an environment of their own.
add_executable(tts_audio_probe ${CMAKE_CURRENT_SOURCE_DIR}/playback/audio_probe.cpp)
target_link_libraries(tts_audio_probe PRIVATE quire_tts_audio)

quire_test(tts_audio_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/playback/sink_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/playback/device_test.cpp
  DEPS quire_tts quire_test_support)
target_compile_definitions(tts_audio_tests PRIVATE
  TTS_AUDIO_PROBE="$<TARGET_FILE:tts_audio_probe>")
add_dependencies(tts_audio_tests tts_audio_probe)
