# `cmake --install` lays out an install root: the engine at the top, config.default.json,
# tools/, the data/ tree and logs/.
install(TARGETS tarnbeck RUNTIME DESTINATION .)
install(DIRECTORY payload/ DESTINATION .)
install(DIRECTORY tools/ DESTINATION tools)
if(TARNBECK_BOOT_PROGRAMS_DIR)
  install(DIRECTORY "${TARNBECK_BOOT_PROGRAMS_DIR}/ipxeboot" DESTINATION data/tftp OPTIONAL)
  install(FILES "${TARNBECK_BOOT_PROGRAMS_DIR}/wimboot" DESTINATION data/http/boot OPTIONAL)
endif()
