# Sourced by the scripts that run the tool's tests or the emulator from the
# checkout: those give the tool private mounts over /tmp and /var (and the
# emulator gives its guest its own), which would hide a checkout that lies
# there. Such a checkout is used through a private bind mount elsewhere, at
# one fixed path, so that a build tree made by one script serves the other.
#
#   relocate_checkout SCRIPT "$@"   re-runs SCRIPT (relative to the checkout)
#                                   there with the arguments given when needed;
#                                   returns when not needed. Call it before the
#                                   script consumes any of its arguments.
relocate_checkout() {
  case "$(pwd -P)/" in
    /tmp/*|/var/*|/run/*)
      if [ -z "${UPDATE_TEST_RELOCATED:-}" ]; then
        exec unshare --mount --propagation private sh -c \
          'mkdir -p /srv/update-checkout && mount --bind "$1" /srv/update-checkout && cd /srv/update-checkout &&
           shift && UPDATE_TEST_RELOCATED=1 exec bash "$@"' relocate "$(pwd -P)" "$@"
      fi
      ;;
  esac
}
