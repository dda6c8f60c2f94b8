# Windows resources of an executable: the icon (several sizes, made here
# from resources/icon.png), the version information and the application
# manifest, compiled with the resource compiler of the toolchain.
if(WIN32)
  enable_language(RC)
  find_program(SONARO_IMAGEMAGICK_CONVERT convert REQUIRED)
endif()

set(SONARO_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)

function(sonaro_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(SONARO_RC_NAME ${target})
  set(SONARO_RC_DESCRIPTION "${description}")
  set(SONARO_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(SONARO_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(SONARO_RC_ICON ${dir}/${target}.ico)
  set(SONARO_RC_MANIFEST ${dir}/${target}.manifest)
  configure_file(${SONARO_RESOURCE_DIR}/windows/sonaro.manifest.in ${SONARO_RC_MANIFEST} @ONLY)
  configure_file(${SONARO_RESOURCE_DIR}/windows/sonaro.rc.in ${dir}/${target}.rc @ONLY)
  # 256 for Explorer's large views, down to 16 for lists and the title bar.
  add_custom_command(
    OUTPUT ${SONARO_RC_ICON}
    COMMAND ${SONARO_IMAGEMAGICK_CONVERT} ${SONARO_RESOURCE_DIR}/icon.png
            -define icon:auto-resize=256,64,48,32,24,16 ${SONARO_RC_ICON}
    DEPENDS ${SONARO_RESOURCE_DIR}/icon.png
    VERBATIM)
  # windres reports no dependencies of its own.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${SONARO_RC_ICON};${SONARO_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
