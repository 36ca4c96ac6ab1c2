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
# The payload's directory, which the uninstaller carries in place of the payload.
set(PAYLOAD_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/payload_directory.bin)
add_custom_command(
  OUTPUT ${PAYLOAD_DIRECTORY}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-payload-directory.py ${PAYLOAD_ZIP} ${PAYLOAD_DIRECTORY}
  DEPENDS ${PAYLOAD_ZIP} ${CMAKE_SOURCE_DIR}/scripts/make-payload-directory.py
  COMMENT "Payload directory for the uninstaller"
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
# The application manifest, which names the product.
set(APP_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/app.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/app.manifest.in ${APP_MANIFEST} @ONLY)
# The program's icon, drawn from the logo's shapes at build time.
set(APP_ICON ${CMAKE_CURRENT_BINARY_DIR}/${BRUNELAQUE_PRODUCT_NAME}.ico)
add_custom_command(
  OUTPUT ${APP_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/icon/make_icon.py ${APP_ICON}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icon/make_icon.py ${CMAKE_CURRENT_SOURCE_DIR}/logo/make_logo.py
  COMMENT "Icon from the logo"
  VERBATIM)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/version.h @ONLY)

# The uninstaller that the installer embeds: the small build's own file, or BRUNELAQUE_UNINSTALLER,
# the same file once signed (docs/signing.md).
set(BRUNELAQUE_UNINSTALLER "" CACHE FILEPATH
    "An uninstaller to embed in place of the build's own (its signed copy); empty for the build's")
if(BRUNELAQUE_UNINSTALLER)
  set(EMBEDDED_UNINSTALLER ${BRUNELAQUE_UNINSTALLER})
else()
  set(EMBEDDED_UNINSTALLER ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Desinstaller.exe)
endif()

# Each build's resource script, from the one template: the resources both carry (the icon, the
# manifest, the version information under the build's own name and description) and its own.
function(configure_program_resources output name description resources depends)
  set(PROGRAM_NAME "${name}")
  set(PROGRAM_DESCRIPTION "${description}")
  set(PROGRAM_RESOURCES "${resources}")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources.rc.in ${output} @ONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${depends};${APP_MANIFEST};${APP_ICON}")
endfunction()

set(INSTALLER_RESOURCES "\
// The payload: a resource of type \"ZIP\" with the integer id 1.
1 ZIP \"${PAYLOAD_ZIP}\"
// The uninstaller the install writes into the install folder.
1 UNINSTALLER \"${EMBEDDED_UNINSTALLER}\"
// The animated logo, drawn by the image component.
LOGO RCDATA \"${LOGO_GIF}\"
// The same logo drawn at 125, 150 and 200 %: the resource's name followed by the percentage.
LOGO125 RCDATA \"${LOGO_125_GIF}\"
LOGO150 RCDATA \"${LOGO_150_GIF}\"
LOGO200 RCDATA \"${LOGO_200_GIF}\"")
configure_program_resources(${CMAKE_CURRENT_BINARY_DIR}/resources.rc ${BRUNELAQUE_PRODUCT_NAME}
  "Installation de ${BRUNELAQUE_PRODUCT_NAME}"
  "${INSTALLER_RESOURCES}" "${PAYLOAD_ZIP};${EMBEDDED_UNINSTALLER};${LOGO_GIF};${LOGO_LARGER_GIFS}")

set(UNINSTALLER_RESOURCES "\
// The payload's directory: its central directory and end record, without the payload's data.
1 ZIPDIR \"${PAYLOAD_DIRECTORY}\"")
# "\351" is the code page 1252 e acute, for the resource compiler.
configure_program_resources(${CMAKE_CURRENT_BINARY_DIR}/uninstaller_resources.rc Desinstaller
  "D\\351sinstallation de ${BRUNELAQUE_PRODUCT_NAME}" "${UNINSTALLER_RESOURCES}" "${PAYLOAD_DIRECTORY}")
