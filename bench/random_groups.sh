# Sourced by the import benchmarks: make_random_groups FOLDER GROUPS writes GROUPS photos
# into FOLDER, each an 8 MB RAW, a 2 MB JPEG and an .xmp sidecar: one random block per kind,
# each file made unique by its own first bytes. Uses $work for the blocks.
make_random_groups() {
  mkdir -p "$1"
  head -c $((8 * 1000 * 1000)) /dev/urandom >"$work/raw.block"
  head -c $((2 * 1000 * 1000)) /dev/urandom >"$work/jpeg.block"
  for i in $(seq -f '%04g' 1 "$2"); do
    { printf 'RAW %s ' "$i"; cat "$work/raw.block"; } >"$1/IMG_$i.CR3"
    { printf '\xFF\xD8 JPEG %s ' "$i"; cat "$work/jpeg.block"; } >"$1/IMG_$i.JPG"
    printf '<?xpacket begin=""?><x:xmpmeta xmlns:x="adobe:ns:meta/"><!-- %s --></x:xmpmeta>' "$i" >"$1/IMG_$i.xmp"
  done
  rm -f "$work/raw.block" "$work/jpeg.block"
}
