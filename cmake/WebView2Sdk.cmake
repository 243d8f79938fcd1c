# The Edge web view SDK for the Windows build, restored from NuGet into the
# build tree at configure time. The oldest served version whose headers have
# the environment options with extensions, release channels and scroll-bar
# style and the settings with the non-client region.
set(SKELVANE_WEBVIEW2_VERSION 1.0.3719.77)
set(SKELVANE_WEBVIEW2_PACKAGES ${CMAKE_BINARY_DIR}/webview2-sdk/packages)
set(SKELVANE_WEBVIEW2_NATIVE
  ${SKELVANE_WEBVIEW2_PACKAGES}/microsoft.web.webview2/${SKELVANE_WEBVIEW2_VERSION}/build/native)

if(NOT EXISTS ${SKELVANE_WEBVIEW2_NATIVE}/include/WebView2.h OR NOT EXISTS ${SKELVANE_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll)
  find_program(SKELVANE_DOTNET dotnet)
  if(NOT SKELVANE_DOTNET)
    message(FATAL_ERROR "The Windows build needs the web view SDK (NuGet package Microsoft.Web.WebView2 "
      "${SKELVANE_WEBVIEW2_VERSION}), restored with the .NET SDK's dotnet, which is not on PATH.")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/shell/win32/webview2/sdk.csproj ${CMAKE_BINARY_DIR}/webview2-sdk/sdk.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${SKELVANE_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${SKELVANE_DOTNET} restore ${CMAKE_BINARY_DIR}/webview2-sdk/sdk.csproj --packages ${SKELVANE_WEBVIEW2_PACKAGES}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-sdk
    RESULT_VARIABLE restore_result OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${SKELVANE_WEBVIEW2_NATIVE}/include/WebView2.h)
    message(FATAL_ERROR "Could not restore the web view SDK (Microsoft.Web.WebView2 ${SKELVANE_WEBVIEW2_VERSION}):\n"
      "${restore_output}")
  endif()
endif()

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
