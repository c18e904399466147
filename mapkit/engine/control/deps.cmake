# The control tests run on the stand-ins of testing/mapframe.
set(ENGINE_TEST_LIBS_control mapframe peer_mapdata testsupport_render)
