# Engine services: device facts, keychain, bundle images and sandbox folders.
target_link_libraries(mapkit_engine PUBLIC plat_device plat_graphics plat_foundation plat_settings)
target_link_libraries(mapkit_engine PUBLIC plat_net)
