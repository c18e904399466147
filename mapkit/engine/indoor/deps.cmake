# Indoor maps: zlib comes with the base library. The tests write their files
# with the map data peer's indoor writer.
cmake_language(DEFER CALL target_link_libraries mapkit_engine_indoor_tests PRIVATE peer_mapdata)
# The layer tests script a data facade and a map control of testing/mapframe.
set(ENGINE_TEST_LIBS_indoor mapframe peer_mapdata)
# The full control scenario runs the render host's control run.
cmake_language(DEFER CALL target_link_libraries mapkit_engine_indoor_render_tests PRIVATE map_render_run)
