# The Edge web view SDK for the Windows build, restored from NuGet into the
# build tree.
set(SKELVANE_WEBVIEW2_PACKAGES ${CMAKE_BINARY_DIR}/webview2-sdk/packages)
include(${CMAKE_CURRENT_LIST_DIR}/WebView2Restore.cmake)

# Headers only: the loader is loaded at run time from the executable's folder.
add_library(skelvane_webview2_sdk INTERFACE)
target_include_directories(skelvane_webview2_sdk SYSTEM INTERFACE
  ${CMAKE_SOURCE_DIR}/shell/win32/webview2/compat ${SKELVANE_WEBVIEW2_NATIVE}/include)
# The SDK's own loader, shipped beside skelvane.exe.
set(SKELVANE_WEBVIEW2_LOADER ${SKELVANE_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll)

# Puts the SDK's loader beside the target's executable after each link.
function(skelvane_ship_webview_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SKELVANE_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:${target}>/WebView2Loader.dll
    VERBATIM)
endfunction()
