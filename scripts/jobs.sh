# Sourced by the build scripts: how many compile jobs to run at once.
# JOBS=N caps it (for a shared or small machine); the default is every core.
if [ -n "${JOBS:-}" ]; then
  case "$JOBS" in
    ''|*[!0-9]*|0) echo "JOBS must be a whole number above 0, not \"$JOBS\"" >&2; exit 2 ;;
  esac
  jobs=$JOBS
else
  jobs=$(nproc 2>/dev/null || echo 2)
fi
