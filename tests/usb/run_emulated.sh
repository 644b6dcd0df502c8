#!/bin/sh
# Runs a test program with umockdev's emulated /dev and /sys. The preloaded
# library comes before the sanitizer runtimes, which AddressSanitizer must be
# told to accept; ThreadSanitizer is told which races of the system libraries
# under libusb and umockdev to leave alone.
here=$(dirname "$0")
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }suppressions=$here/tsan.supp" \
  exec umockdev-wrapper "$@"
