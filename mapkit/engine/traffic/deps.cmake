# Traffic: the tests write records and offline files with the map data
# peer's traffic writers and check digests against OpenSSL's MD5.
find_package(OpenSSL REQUIRED)
cmake_language(DEFER CALL target_link_libraries mapkit_engine_traffic_tests PRIVATE peer_mapdata OpenSSL::Crypto)
# The layer tests script a data facade built on the one of testing/mapframe.
set(ENGINE_TEST_LIBS_traffic mapframe)
