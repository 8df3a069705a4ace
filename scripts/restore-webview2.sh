#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2, 3-clause BSD licence) into a
# folder of the Windows build: its headers (build/native/include) are compiled against and its
# x64 WebView2Loader.dll becomes a resource of the Windows program. Nothing of the SDK is kept in
# the repository. The .NET SDK is used only as the NuGet client: a throw-away project that
# references the package, restored into a package folder of our own.
#   scripts/restore-webview2.sh [build folder]     (default: build-windows)
# Prints the package root (…/microsoft.web.webview2/<version>) on success.
set -euo pipefail
cd "$(dirname "$0")/.."
version="${VELA_WEBVIEW2_VERSION:-1.0.2903.40}"
build="${1:-build-windows}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
packages="$build/webview2"
root="$packages/microsoft.web.webview2/$version"

if [ -f "$root/build/native/include/WebView2.h" ] && [ -f "$root/build/native/x64/WebView2Loader.dll" ]; then
  echo "$root"
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "restore-webview2: the .NET SDK (dotnet) is needed to restore Microsoft.Web.WebView2 $version" >&2
  exit 1
fi

project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
cat >"$project/restore.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$version" />
  </ItemGroup>
</Project>
PROJECT
mkdir -p "$packages"
# No telemetry, no first-run text, no global package folder of the user's touched.
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  NUGET_PACKAGES="$packages" \
  dotnet restore "$project/restore.csproj" --packages "$packages" -v quiet >&2
if [ ! -f "$root/build/native/include/WebView2.h" ] || [ ! -f "$root/build/native/x64/WebView2Loader.dll" ]; then
  echo "restore-webview2: Microsoft.Web.WebView2 $version restored without its native headers or x64 loader" >&2
  exit 1
fi
echo "$root"
