# The application manifest is the one source of the product's identity: its name and version reach
# the C++ build configuration from here, and the manifest files themselves are compiled into the
# program (with the build configuration's identifier, release host and updater key filled in).
set(BRIMVALE_MANIFEST_DIR ${PROJECT_SOURCE_DIR}/manifest)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${BRIMVALE_MANIFEST_DIR}/app.json ${BRIMVALE_MANIFEST_DIR}/permissions.json
  ${BRIMVALE_MANIFEST_DIR}/capabilities/main.json ${BRIMVALE_MANIFEST_DIR}/capabilities/toast.json)
file(READ ${BRIMVALE_MANIFEST_DIR}/app.json _brimvale_manifest)
string(JSON BRIMVALE_VERSION GET "${_brimvale_manifest}" version)
string(JSON BRIMVALE_PRODUCT_NAME GET "${_brimvale_manifest}" productName)
