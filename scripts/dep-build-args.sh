# The common start of the dependency build scripts, sourced by them:
# checks for TRIPLET PREFIX and sets triplet, prefix, root, deps and jobs,
# with the pinned versions (scripts/versions.sh) loaded.
if [ "$#" -ne 2 ]; then
  echo "usage: $0 TRIPLET PREFIX" >&2
  exit 2
fi
triplet="$1"
prefix="$(realpath -m "$2")"
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$root/build/deps"
jobs="$(nproc)"
. "$root/scripts/versions.sh"
