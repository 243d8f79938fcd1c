# Values that are fixed per build and compiled in; nothing is read at run time.

# A setting stays in the tree's cache once given, so the ones that differ from
# their defaults are listed in the tree (non-default-settings.txt), where the
# scripts find them to say so on a later plain build or run.
set(SKELVANE_NON_DEFAULT_SETTINGS "")
macro(skelvane_setting name default doc)
  set(${name} "${default}" CACHE STRING "${doc}")
  if(NOT "${${name}}" STREQUAL "${default}")
    string(APPEND SKELVANE_NON_DEFAULT_SETTINGS "${name}=${${name}}\n")
  endif()
endmacro()

skelvane_setting(SKELVANE_PRODUCT_NAME "Skelvane" "Product name: application name, version resource, package name")
skelvane_setting(SKELVANE_IDENTIFIER "com.skelvane.desktop" "Reverse-domain identifier: single-instance, data folders, Windows manifest")
skelvane_setting(SKELVANE_GAME_HOST "play.skelvane.gg" "Game host: the launcher page lives here")
skelvane_setting(SKELVANE_WWW_HOST "www.skelvane.gg" "www host of the game's site")
skelvane_setting(SKELVANE_WEB_HOST "skelvane.gg" "Apex web host of the game's site")
skelvane_setting(SKELVANE_UPDATE_HOST "storage.skelvane.gg" "Object-storage host of the update manifest")
skelvane_setting(SKELVANE_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjJCNUUxMDA2MzVFRkIzRApSV1E5KzE1akFPRzFZdFRXd3hjVU1SZjFNMjVlbXE0cUpBZTFaWE92RllPQWRqNWVjOTVjam00cAo="
  "Base64 of the minisign public-key file that update installers are verified against")
skelvane_setting(SKELVANE_LIVE_URL_VARIABLE "SKELVANE_LIVE_URL" "Environment variable: development URL for the main window")
skelvane_setting(SKELVANE_WEBVIEW_AUTOMATION_VARIABLE "SKELVANE_WEBVIEW_AUTOMATION" "Environment variable: web view automation switch")
skelvane_setting(SKELVANE_SHELL_PROTOCOL "skelvane" "Name of the shell's own application-page protocol")

if(SKELVANE_NON_DEFAULT_SETTINGS)
  file(WRITE ${CMAKE_BINARY_DIR}/non-default-settings.txt "${SKELVANE_NON_DEFAULT_SETTINGS}")
else()
  file(REMOVE ${CMAKE_BINARY_DIR}/non-default-settings.txt)
endif()

set(SKELVANE_SETTINGS_HEADER ${CMAKE_BINARY_DIR}/generated/skelvane/settings.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${SKELVANE_SETTINGS_HEADER} @ONLY)
