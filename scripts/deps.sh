# Sourced by ./run, ./test, bench/run and each script that needs a tool:
# installs the Debian packages that are missing, so that every one of them
# also works run alone. Usage: ensure_packages NAME...
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local needs_i386=0
  for pkg in "${missing[@]}"; do
    case "$pkg" in *:i386 | wine32) needs_i386=1 ;; esac
  done
  if [ "$needs_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building and running the Linux programs needs.
LINUX_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libgl-dev libgtest-dev fonts-dejavu-core
  libcli11-dev nlohmann-json3-dev libsystemd-dev prometheus-cpp-dev libsodium-dev zlib1g-dev libc-ares-dev
  libgnutls28-dev)
# What scripts/lint runs.
LINT_PACKAGES=(clang-format clang-tidy cppcheck)
# What scripts/man-pages runs.
MAN_PAGE_PACKAGES=(man-db groff-base bsdextrautils)
# What the tests need on top.
TEST_PACKAGES=(xvfb xauth xdotool xclip libxcb1-dev x11-utils imagemagick g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32 wine64 python3 python3-jsonschema clang libclang-rt-14-dev "${LINT_PACKAGES[@]}" libbenchmark-dev
  nftables iproute2 vde2 qemu-user-static libz-mingw-w64-dev coturn
  kamailio kamailio-tls-modules dnsmasq-base sipsak gnutls-bin)
# What building and checking the Debian packages needs (the build itself
# needs LINUX_PACKAGES).
PACKAGING_PACKAGES=(debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream systemd help2man pkgconf
  "${MAN_PAGE_PACKAGES[@]}")
