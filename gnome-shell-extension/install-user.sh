#!/bin/sh
# Installs the GNOME Shell extension from the build tree for the current user, in the form the
# running gnome-shell loads: install-user.sh BUILD_EXTENSION_ROOT UUID.
# GNOME on Wayland sees a newly installed extension only after the next login.
set -eu
root=$1
uuid=$2
major=$(gnome-shell --version 2>/dev/null | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
form=legacy
if [ -n "$major" ] && [ "$major" -ge 45 ]; then form=module; fi
target="${XDG_DATA_HOME:-$HOME/.local/share}/gnome-shell/extensions/$uuid"
mkdir -p "$target"
cp "$root/$form/$uuid/extension.js" "$root/$form/$uuid/metadata.json" "$target/"
echo "Installed $uuid ($form form) in $target."
echo "Log out and in again, then turn it on in Mirt, or with: gnome-extensions enable $uuid"
