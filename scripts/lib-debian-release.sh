# What differs between the Debian releases Quorvane builds and runs on (12 "bookworm", 13 "trixie"),
# decided here once. Sourced (bash) by scripts/bootstrap.sh. Package names that the releases share,
# or that a metapackage of Debian's resolves per release (libclang-rt-dev: the sanitizer runtime of
# the release's default clang), stay in the bootstrap's own lists.
#   debian_codename   this machine's release, from /etc/os-release
#   qemu_user_suite   where a qemu-user-static that runs threaded 32-bit programs reliably comes
#                     from: bookworm-backports on Debian 12, whose own 7.2 hangs or crashes them;
#                     empty on later releases, whose own (10 and later) does not
debian_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case $debian_codename in
  bookworm) qemu_user_suite=bookworm-backports ;;
  *) qemu_user_suite='' ;;
esac
