#!/usr/bin/env bash
# Builds the Debian package from the packaged engine program: the program and the read-only
# files under /usr, the service, the maintainer scripts (which create the state under
# /var/lib/tarnbeck) and the shared-library dependencies that dpkg-shlibdeps finds.
# Usage: build-deb.sh ENGINE SOURCE_DIR WORK_DIR VERSION OUTPUT_DEB
set -euo pipefail
engine=$1 source_dir=$2 work=$3 version=$4 output=$5
here="$source_dir/packaging/debian"

root="$work/root"
rm -rf "$root"
mkdir -p "$root/DEBIAN"
install -D -m 0755 "$engine" "$root/usr/sbin/tarnbeck"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/sbin/tarnbeck"
install -D -m 0644 "$source_dir/payload/config.default.json" "$root/usr/share/tarnbeck/config.default.json"
install -D -m 0644 "$here/tarnbeck.service" "$root/lib/systemd/system/tarnbeck.service"
install -D -m 0644 "$here/copyright" "$root/usr/share/doc/tarnbeck/copyright"

# Reproducible dates: the last commit's, else the build's.
epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -u -d "@$epoch")/" "$here/changelog" |
  gzip -9n >"$root/usr/share/doc/tarnbeck/changelog.gz"
install -d "$root/usr/share/man/man8"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$epoch" +%Y-%m-%d)/" "$here/tarnbeck.8" | gzip -9n >"$root/usr/share/man/man8/tarnbeck.8.gz"
chmod 0644 "$root/usr/share/doc/tarnbeck/changelog.gz" "$root/usr/share/man/man8/tarnbeck.8.gz"

for script in postinst prerm postrm; do
  install -m 0755 "$here/$script" "$root/DEBIAN/$script"
done

# dpkg-shlibdeps reads debian/control of a source tree; an empty one serves.
shlibs_dir="$work/shlibs"
rm -rf "$shlibs_dir"
mkdir -p "$shlibs_dir/debian"
touch "$shlibs_dir/debian/control"
shlibs=$(cd "$shlibs_dir" && dpkg-shlibdeps -O -e"$root/usr/sbin/tarnbeck" | sed -n 's/^shlibs:Depends=//p')

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@SHLIBS@/$shlibs/" "$here/control.in" >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

find "$root" -exec touch --no-dereference -d "@$epoch" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$output"
