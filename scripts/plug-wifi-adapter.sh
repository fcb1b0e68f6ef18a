#!/usr/bin/env bash
# Plugs the board's USB Wi-Fi module into a sandbox root: the device entry the program looks
# for before it lets Wi-Fi stay on. Without it, a stored "Wi-Fi on" is switched off at start.
set -euo pipefail
root=${1:?usage: plug-wifi-adapter.sh ROOT}
dev=$root/sys/bus/usb/devices/1-1
mkdir -p "$dev"
: >"$dev/uevent"
printf '1\n' >"$dev/busnum"
printf '2\n' >"$dev/devnum"
printf '0bda\n' >"$dev/idVendor"
printf '8179\n' >"$dev/idProduct"
printf 'Realtek\n' >"$dev/manufacturer"
printf '802.11n WLAN Adapter\n' >"$dev/product"
