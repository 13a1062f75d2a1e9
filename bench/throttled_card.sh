# Sourced by the card benchmarks: a card as slow as a real one, an ext4 file system on a loop
# device whose reads are throttled (cgroup v1 blkio.throttle.read_bps_device or cgroup v2
# io.max), mounted at $work/card and taken down when the script exits.
# The caller sets $work (its own folder), $bps (bytes per second) and die().
# Provides now, calc, cold, make_card, run_throttled, and once the card is made $device,
# $major_minor and $throttle (what throttles it, for the report).
device=
group_dir=
cleanup() {
  set +e
  mountpoint -q "$work/card" && umount "$work/card"
  [ -n "$device" ] && losetup -d "$device"
  [ -n "$group_dir" ] && rmdir "$group_dir" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
cold() { sync; echo 3 >/proc/sys/vm/drop_caches; }

make_card() {  # make_card BYTES SPARE_MIB NAME: room for BYTES and SPARE_MIB more; NAME the cgroup's
  local mib=$((1024 * 1024))
  truncate -s $((($1 + $1 / 4) / mib * mib + $2 * mib)) "$work/card.img"
  device=$(losetup -f --show "$work/card.img") || die "no loop device"
  mkfs.ext4 -q "$device"
  mkdir -p "$work/card"
  mount "$device" "$work/card"
  major_minor=$(cat "/sys/block/$(basename "$device")/dev")
  throttle="none (no blkio controller found: unthrottled)"
  if [ -f /sys/fs/cgroup/blkio/blkio.throttle.read_bps_device ]; then
    group_dir=/sys/fs/cgroup/blkio/$3-$$
    mkdir "$group_dir"
    echo "$major_minor $bps" >"$group_dir/blkio.throttle.read_bps_device"
    throttle="cgroup v1 blkio.throttle.read_bps_device $major_minor $bps"
  elif [ -f /sys/fs/cgroup/cgroup.controllers ] && grep -qw io /sys/fs/cgroup/cgroup.controllers; then
    grep -qw io /sys/fs/cgroup/cgroup.subtree_control || echo +io >/sys/fs/cgroup/cgroup.subtree_control
    group_dir=/sys/fs/cgroup/$3-$$
    mkdir "$group_dir"
    echo "$major_minor rbps=$bps" >"$group_dir/io.max"
    throttle="cgroup v2 io.max $major_minor rbps=$bps"
  fi
}

run_throttled() {  # runs the command inside the throttled group
  if [ -n "$group_dir" ]; then
    (echo "$BASHPID" >"$group_dir/cgroup.procs" && exec "$@")
  else
    "$@"
  fi
}
