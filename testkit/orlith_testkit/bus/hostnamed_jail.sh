# hostnamed_jail.sh SCRATCH HOSTNAMED: run by /bin/sh under unshare(1) in new mount and UTS
# namespaces (hostnamed.py).  /etc becomes an overlay whose writes land in a
# tmpfs on SCRATCH, which vanishes with the namespace, and a host name set
# with sethostname() stays in this UTS namespace: systemd-hostnamed, which
# runs as root here, can then change neither the machine's host name nor
# its files.  Any step that fails ends the script before hostnamed starts.
set -eu
scratch="$1"
hostnamed="$2"
mount -t tmpfs -o mode=0700 orlith-hostnamed "$scratch"
mkdir "$scratch/upper" "$scratch/work"
mount -t overlay orlith-hostnamed-etc \
  -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc
# systemd 257's hostnamed (Debian 13 on) also binds a Varlink socket in
# /run/systemd and exits where that folder is missing, as in a fresh root.
[ -d /run/systemd ] || mkdir -p /run/systemd
exec "$hostnamed"
