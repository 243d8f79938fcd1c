# Values that are fixed per build and compiled in; nothing is read at run time.
set(SKELVANE_PRODUCT_NAME "Skelvane" CACHE STRING "Product name: application name, version resource, package name")
set(SKELVANE_IDENTIFIER "com.skelvane.desktop" CACHE STRING "Reverse-domain identifier: single-instance, data folders, Windows manifest")
set(SKELVANE_GAME_HOST "play.skelvane.gg" CACHE STRING "Game host: the launcher page lives here")
set(SKELVANE_WWW_HOST "www.skelvane.gg" CACHE STRING "www host of the game's site")
set(SKELVANE_WEB_HOST "skelvane.gg" CACHE STRING "Apex web host of the game's site")
set(SKELVANE_UPDATE_HOST "storage.skelvane.gg" CACHE STRING "Object-storage host of the update manifest")
set(SKELVANE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjJCNUUxMDA2MzVFRkIzRApSV1E5KzE1akFPRzFZdFRXd3hjVU1SZjFNMjVlbXE0cUpBZTFaWE92RllPQWRqNWVjOTVjam00cAo="
    CACHE STRING "Base64 of the minisign public-key file that update installers are verified against")
set(SKELVANE_LIVE_URL_VARIABLE "SKELVANE_LIVE_URL" CACHE STRING "Environment variable: development URL for the main window")
set(SKELVANE_WEBVIEW_AUTOMATION_VARIABLE "SKELVANE_WEBVIEW_AUTOMATION" CACHE STRING "Environment variable: web view automation switch")
set(SKELVANE_SHELL_PROTOCOL "skelvane" CACHE STRING "Name of the shell's own application-page protocol")

set(SKELVANE_SETTINGS_HEADER ${CMAKE_BINARY_DIR}/generated/skelvane/settings.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${SKELVANE_SETTINGS_HEADER} @ONLY)
