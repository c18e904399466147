# Engine services: device facts, keychain, bundle images and sandbox folders.
target_link_libraries(mapkit_engine PUBLIC plat_device plat_graphics plat_foundation plat_settings)
target_link_libraries(mapkit_engine PUBLIC plat_net)
# The protocol, URL and HTTP engine tests run against the map data service peer.
cmake_language(DEFER CALL target_link_libraries mapkit_engine_services_tests PRIVATE peer_mapdata)
target_link_libraries(mapkit_engine PUBLIC plat_plist)
