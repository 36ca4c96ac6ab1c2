# The payload archive: BRUNELAQUE_PAYLOAD names a folder, zipped here at build time, or a ready
# .zip file, carried as it is.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PAYLOAD_ZIP ${CMAKE_CURRENT_BINARY_DIR}/payload.zip)
if(IS_DIRECTORY ${BRUNELAQUE_PAYLOAD})
  file(GLOB_RECURSE payload_files CONFIGURE_DEPENDS ${BRUNELAQUE_PAYLOAD}/*)
else()
  set(payload_files ${BRUNELAQUE_PAYLOAD})
endif()
add_custom_command(
  OUTPUT ${PAYLOAD_ZIP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-payload.py ${BRUNELAQUE_PAYLOAD} ${PAYLOAD_ZIP}
  DEPENDS ${payload_files} ${CMAKE_SOURCE_DIR}/scripts/make-payload.py
  COMMENT "Payload archive from ${BRUNELAQUE_PAYLOAD}"
  VERBATIM)
set(LOGO_GIF ${CMAKE_CURRENT_SOURCE_DIR}/logo/logo.gif)
# The logo drawn larger for displays above 96 pixels per inch, at these percentages; the image
# component takes the smallest one at least as large as it shows the logo (gif_image.cpp).
set(LOGO_LARGER_GIFS)
foreach(percent 125 150 200)
  set(gif ${CMAKE_CURRENT_BINARY_DIR}/logo_${percent}.gif)
  add_custom_command(
    OUTPUT ${gif}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/logo/make_logo.py ${gif} ${percent}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/logo/make_logo.py
    COMMENT "Logo at ${percent} %"
    VERBATIM)
  set(LOGO_${percent}_GIF ${gif})
  list(APPEND LOGO_LARGER_GIFS ${gif})
endforeach()
set(APP_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/app.manifest)
# The program's icon, drawn from the logo's shapes at build time.
set(APP_ICON ${CMAKE_CURRENT_BINARY_DIR}/Brunelaque.ico)
add_custom_command(
  OUTPUT ${APP_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/icon/make_icon.py ${APP_ICON}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icon/make_icon.py ${CMAKE_CURRENT_SOURCE_DIR}/logo/make_logo.py
  COMMENT "Icon from the logo"
  VERBATIM)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/version.h @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources.rc.in ${CMAKE_CURRENT_BINARY_DIR}/resources.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/resources.rc PROPERTIES
  OBJECT_DEPENDS "${PAYLOAD_ZIP};${LOGO_GIF};${LOGO_LARGER_GIFS};${APP_MANIFEST};${APP_ICON}")
