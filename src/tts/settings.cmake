# The read-aloud settings file and the engine state shared with the reading view.
target_link_libraries(quire_tts PUBLIC quire_cache)
