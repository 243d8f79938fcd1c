# Restores the Edge web view SDK from NuGet into SKELVANE_WEBVIEW2_PACKAGES
# unless it is there already. Included at configure time, and run with -P by
# the test script before it enters its network-less namespace.
# The pin: the oldest served version whose headers have the environment
# options with extensions, release channels and scroll-bar style and the
# settings with the non-client region.
set(SKELVANE_WEBVIEW2_VERSION 1.0.3719.77)
set(SKELVANE_WEBVIEW2_NATIVE
  ${SKELVANE_WEBVIEW2_PACKAGES}/microsoft.web.webview2/${SKELVANE_WEBVIEW2_VERSION}/build/native)
get_filename_component(skelvane_webview2_dir ${SKELVANE_WEBVIEW2_PACKAGES} DIRECTORY)

if(NOT EXISTS ${SKELVANE_WEBVIEW2_NATIVE}/include/WebView2.h OR NOT EXISTS ${SKELVANE_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll)
  find_program(SKELVANE_DOTNET dotnet)
  if(NOT SKELVANE_DOTNET)
    message(FATAL_ERROR "The Windows build needs the web view SDK (NuGet package Microsoft.Web.WebView2 "
      "${SKELVANE_WEBVIEW2_VERSION}), restored with the .NET SDK's dotnet, which is not on PATH. Install any "
      "current .NET SDK as https://learn.microsoft.com/dotnet/core/install/linux-debian says (Debian 12: "
      "Microsoft's package source, then apt-get install dotnet-sdk-8.0) and run again; the Linux build needs none.")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/../shell/win32/webview2/sdk.csproj ${skelvane_webview2_dir}/sdk.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${SKELVANE_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${SKELVANE_DOTNET} restore ${skelvane_webview2_dir}/sdk.csproj --packages ${SKELVANE_WEBVIEW2_PACKAGES}
    WORKING_DIRECTORY ${skelvane_webview2_dir}
    RESULT_VARIABLE restore_result OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${SKELVANE_WEBVIEW2_NATIVE}/include/WebView2.h)
    message(FATAL_ERROR "Could not restore the web view SDK (Microsoft.Web.WebView2 ${SKELVANE_WEBVIEW2_VERSION}):\n"
      "${restore_output}")
  endif()
endif()
