#!/usr/bin/env bash
# Makes sure this host can run Wine's 32-bit loader, which the 32-bit client's
# tests and installer tests need. A host that runs 32-bit Linux programs itself
# is left alone. Where the kernel refuses them (some sandboxed kernels), i386
# programs are handed to qemu-i386-static through binfmt_misc.
#
# qemu comes from the backports suite: bookworm's 7.2 takes about a minute to
# start each 32-bit Wine process (Wine reserves its address space with tens of
# thousands of mmap calls, which that version handles badly), 10.0 a fraction
# of a second.
#
# Safe to run again; run as root. Called by install-deps.sh.
set -euo pipefail

loader=/usr/lib/wine/wine
binfmt_dir=/proc/sys/fs/binfmt_misc
handler_name=qemu-i386
qemu=/usr/bin/qemu-i386-static
# The version that was seen to start Wine's 32-bit loader quickly.
minimum_qemu_version=1:10.0
# i386 ELF executables and shared objects (e_machine 3); F: the kernel opens
# qemu when the handler is registered, so it also works inside other mount
# namespaces and chroots.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

fail() {
  echo "enable-i386-emulation: $*" >&2
  echo "enable-i386-emulation: the 32-bit client's tests cannot run on this host." >&2
  exit 1
}

loader_runs() {
  "$loader" --version >/dev/null 2>&1
}

# Enabled binfmt_misc entries that take i386 ELF programs: magic at offset 0
# with "\x7fELF\x01" in front and machine 3 in bytes 18 and 19.
i386_handlers() {
  [ -e "$binfmt_dir/register" ] || return 0
  local entry
  for entry in "$binfmt_dir"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    grep -qx enabled "$entry" 2>/dev/null && grep -qx 'offset 0' "$entry" 2>/dev/null || continue
    local magic
    magic=$(sed -n 's/^magic //p' "$entry" 2>/dev/null)
    if [ "${magic:0:10}" = 7f454c4601 ] && [ "${magic:36:4}" = 0300 ]; then
      echo "$entry"
    fi
  done
}

# An entry is current when it runs this qemu and was registered after qemu
# was last installed: with flag F the kernel keeps the file it opened at
# registration, so an upgrade needs a new registration. The entry's
# modification time is the time it was registered.
handler_is_current() {
  local entry=$1
  [ "$(sed -n 's/^interpreter //p' "$entry")" = "$qemu" ] &&
    [ -x "$qemu" ] &&
    [ "$(stat -L -c %Z "$qemu")" -le "$(stat -c %Y "$entry")" ]
}

qemu_is_recent() {
  local version
  version=$(dpkg-query -W -f='${Status} ${Version}' qemu-user-static 2>/dev/null) || return 1
  case $version in "install ok installed "*) ;; *) return 1 ;; esac
  dpkg --compare-versions "${version##* }" ge "$minimum_qemu_version"
}

install_qemu() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || fail "cannot tell which Debian release this is (/etc/os-release)"
  local suite=$codename-backports
  local sources=/etc/apt/sources.list.d/$suite.sources
  if [ ! -f "$sources" ]; then
    # Backports are never picked by default (priority 100): only what is
    # asked for with -t comes from there.
    cat >"$sources" <<EOF
Types: deb
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  echo "enable-i386-emulation: installing qemu-user-static from $suite"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends -t "$suite" qemu-user-static
  qemu_is_recent || fail "qemu-user-static from $suite is older than $minimum_qemu_version"
}

if [ "$(id -u)" -ne 0 ]; then
  fail "run as root (it installs packages and registers a binfmt_misc handler)"
fi
[ -e "$loader" ] || fail "$loader is missing (Debian package wine32:i386)"

handlers=$(i386_handlers)
if [ -z "$handlers" ] && loader_runs; then
  exit 0 # 32-bit programs run natively
fi
current=
for entry in $handlers; do
  if handler_is_current "$entry"; then current=$entry; fi
done
if [ -n "$current" ] && qemu_is_recent && loader_runs; then
  echo "enable-i386-emulation: 32-bit programs run through emulation on this host (qemu-i386-static $(dpkg-query -W -f='${Version}' qemu-user-static))"
  exit 0
fi

if [ ! -e "$binfmt_dir/register" ]; then
  [ -d "$binfmt_dir" ] && grep -qw binfmt_misc /proc/filesystems ||
    fail "this host cannot run 32-bit programs and has no binfmt_misc to hand them to an emulator"
  mount -t binfmt_misc binfmt_misc "$binfmt_dir" ||
    fail "this host cannot run 32-bit programs and binfmt_misc cannot be mounted at $binfmt_dir"
fi

qemu_is_recent || install_qemu

# Whatever took i386 programs before does not run them (or ran an older qemu);
# a disabled entry of our name would block the registration.
for entry in $(i386_handlers); do
  handler_is_current "$entry" || echo -1 >"$entry"
done
if [ -e "$binfmt_dir/$handler_name" ] && ! grep -qx enabled "$binfmt_dir/$handler_name"; then
  echo -1 >"$binfmt_dir/$handler_name"
fi
if [ -z "$(i386_handlers)" ]; then
  printf ':%s:M::%s:%s:%s:F\n' "$handler_name" "$i386_magic" "$i386_mask" "$qemu" >"$binfmt_dir/register" ||
    fail "cannot register $qemu for i386 programs in $binfmt_dir"
fi

loader_runs || fail "$loader does not start even through $qemu"
echo "enable-i386-emulation: 32-bit programs run through emulation on this host (qemu-i386-static $(dpkg-query -W -f='${Version}' qemu-user-static))"
