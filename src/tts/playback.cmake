# Playback: the clip queue and the chapter reader, over the audio output.
pkg_check_modules(PLAYBACK_RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PLAYBACK_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quire_tts PUBLIC quire_tts_audio PRIVATE PkgConfig::PLAYBACK_RE2 PkgConfig::PLAYBACK_ICU)
