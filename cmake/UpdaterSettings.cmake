# Update client settings, fixed when the program is built. The endpoint is a placeholder on a
# reserved name until releases are published; the key's secret half was never kept, so nothing can
# be signed for it until it is replaced by the project's own signing key.
set(PLIANTORA_UPDATER_ENDPOINT "https://releases.pliantora.invalid/releases/latest/download/latest.json"
    CACHE STRING "HTTPS address of the release manifest")
set(PLIANTORA_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTBFNUIyQzFCNUU0RkRFRApSV1R0L2VTMXdiTGxrTVZnaTBJaWdILzZZRURLdE1UMVliQTdsSVZaemN4QTQ0Q1h4QVhFTGdpbgo="
    CACHE STRING "Base64 of the minisign public-key file that signs installers")
if(NOT PLIANTORA_UPDATER_ENDPOINT MATCHES "^https://")
  message(FATAL_ERROR "PLIANTORA_UPDATER_ENDPOINT must be an https address")
endif()
string(LENGTH "${PLIANTORA_UPDATER_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152)
  message(FATAL_ERROR "PLIANTORA_UPDATER_PUBKEY must be the 152-character Base64 of a minisign public-key file")
endif()
if(NOT PLIANTORA_UPDATER_ENDPOINT MATCHES "/releases/latest/download/latest\\.json$")
  message(FATAL_ERROR "PLIANTORA_UPDATER_ENDPOINT must end in /releases/latest/download/latest.json")
endif()

# Where a downloaded installer goes on systems without the Windows shell: a program that receives
# the installer's path and the parameter text. Empty: installing an update fails with a message.
set(PLIANTORA_INSTALLER_COMMAND "" CACHE STRING "Program that starts a downloaded installer (not on Windows)")

# One version for the page and the desktop half: the package record's.
file(READ "${PROJECT_SOURCE_DIR}/package.json" _package_json)
string(JSON PLIANTORA_VERSION GET "${_package_json}" version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/package.json")
