# scripts/root-enter.sh ROOT BASE CACHE MODE N BIND... M VAR=VALUE... COMMAND...:
# in_root's (roots-lib.sh) inside, run by unshare(1) in new mount and PID
# namespaces, as their first process.  Mounts what a chroot needs (MODE
# "chroot"), or what a booted machine has ("machine-tmpfs", "machine-disk":
# where its /tmp lies), runs COMMAND there, and returns its status.  Nothing
# is unmounted by hand: the mounts belong to this namespace, which the
# kernel takes down with its last process, and when this script ends the
# kernel ends every process still in the PID namespace.
set -euo pipefail
root="$1" base="$2" cache="$3" mode="$4"
shift 4
binds=("${@:2:$1}")
shift $(($1 + 1))
passed=("${@:2:$1}")
shift $(($1 + 1))

if [ -n "$base" ]; then
  mkdir -p "$root/upper" "$root/work" "$root/merged"
  mount -t overlay orlith-root -o "lowerdir=$base,upperdir=$root/upper,workdir=$root/work" "$root/merged"
  root="$root/merged"
else
  # A chroot whose / is no mount point cannot make the mount namespace of
  # hostnamed's jail (unshare --propagation): the root onto itself.
  mount --bind "$root" "$root"
fi
mount -t proc proc "$root/proc"
if [ "$mode" = chroot ]; then
  mount -t sysfs -o ro sysfs "$root/sys"
else
  mount --rbind /sys "$root/sys"
fi
mount --rbind /dev "$root/dev"
[ "$mode" = machine-disk ] || mount -t tmpfs -o mode=1777 orlith-tmp "$root/tmp"
mount -t tmpfs -o mode=0755 orlith-run "$root/run"
if [ -f /etc/resolv.conf ]; then
  touch "$root/etc/resolv.conf"
  mount --bind "$(realpath /etc/resolv.conf)" "$root/etc/resolv.conf"
fi
if [ -n "$cache" ]; then
  mkdir -p "$root/var/cache/apt/archives"
  mount --bind "$cache" "$root/var/cache/apt/archives"
fi
for bind in "${binds[@]}"; do
  dir="${bind#*:}"
  mkdir -p "$root$dir"
  mount --bind "$dir" "$root$dir"
  if [ "${bind%%:*}" = ro ]; then
    mount -o remount,bind,ro "$root$dir"
  fi
done

cd_to="${binds[0]#*:}"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  "${passed[@]}" /bin/sh -c 'cd "$1" && shift && exec /usr/bin/env "$@"' sh "$cd_to" "$@"
