# Sourced by scripts/test, scripts/test-windows, fuzz/run and .ci/run:
#   timing_step LABEL COMMAND...
# runs COMMAND, prints its wall seconds and the CPU seconds (user + system) of
# every process it waited for, and returns COMMAND's status. With
# VANTOR_TIMING_FILE set the line is also appended there (.ci/run prints the
# file as its summary).

# CPU of this shell's waited-for children, in clock ticks (Linux /proc)
_timing_ticks() {
  local stat f
  stat=$(</proc/$$/stat)
  # the command name may hold spaces: count the fields from its closing ')'
  read -ra f <<<"${stat##*) }"
  echo $((f[13] + f[14]))
}

timing_step() {
  local label=$1
  shift
  local t0=$SECONDS c0 c1 hz
  c0=$(_timing_ticks)
  local rc=0
  "$@" || rc=$?
  c1=$(_timing_ticks)
  hz=$(getconf CLK_TCK)
  local line
  line=$(printf '%-28s %6d s wall %7d s cpu' "$label" $((SECONDS - t0)) $(((c1 - c0) / hz)))
  echo "timing: $line"
  if [ -n "${VANTOR_TIMING_FILE:-}" ]; then echo "$line" >>"$VANTOR_TIMING_FILE"; fi
  return $rc
}
