# Wall and CPU time of the phases of scripts/test, scripts/fuzz and .ci/run. Sourced, not run.
#   phase_begin NAME ... phase_end    prints "== time NAME: wall ..., cpu ... user + ... sys"
# CPU time is the user and system time of every process the shell waited for during the phase
# (its whole process tree: ninja's compilers, ctest's tests) plus the shell's own. Processes that
# detach from the tree (a dbus-daemon that forks itself away) are not counted.
# With PW_PHASE_LOG set, each phase also appends "name<TAB>wall<TAB>user<TAB>sys" (seconds) to
# that file: .ci/run prints the table at its end.

_phase_tck=$(getconf CLK_TCK)

# _phase_cpu: sets _phase_u and _phase_s to this shell's user and system ticks, its waited-for
# children included. Reads /proc without forking, so the reading itself costs nothing.
_phase_cpu() {
  local line f
  read -r line </proc/$BASHPID/stat
  # Fields after the command name: state is f[0], so utime f[11], stime f[12], cutime f[13],
  # cstime f[14].
  read -r -a f <<<"${line##*) }"
  _phase_u=$((f[11] + f[13]))
  _phase_s=$((f[12] + f[14]))
}

phase_begin() {
  _phase_name=$1
  _phase_cpu
  _phase_u0=$_phase_u _phase_s0=$_phase_s
  _phase_t0=$EPOCHREALTIME
}

# _phase_mmss SECONDS: "3m07s"
_phase_mmss() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

phase_end() {
  local t1=$EPOCHREALTIME wall user sys
  _phase_cpu
  # EPOCHREALTIME is "seconds.microseconds"; whole seconds are enough here.
  wall=$((${t1%.*} - ${_phase_t0%.*}))
  user=$(((_phase_u - _phase_u0) / _phase_tck))
  sys=$(((_phase_s - _phase_s0) / _phase_tck))
  echo "== time $_phase_name: wall $(_phase_mmss "$wall"), cpu $(_phase_mmss "$user") user + $(_phase_mmss "$sys") sys"
  if [[ -n ${PW_PHASE_LOG:-} ]]; then
    printf '%s\t%d\t%d\t%d\n' "$_phase_name" "$wall" "$user" "$sys" >>"$PW_PHASE_LOG"
  fi
}

# phase NAME COMMAND...: runs COMMAND as one phase; its exit status is the phase's. COMMAND is a
# program, not a shell function: `set -e` does not hold inside a function called this way. In a
# subshell, so that the CPU counted is COMMAND's alone and not also that of a background job the
# calling shell happens to reap meanwhile (scripts/test); phase_begin ... phase_end blocks that
# run beside a background job belong in a subshell too.
phase() (
  status=0
  phase_begin "$1"
  shift
  "$@" || status=$?
  phase_end
  exit "$status"
)

# phase_table: the phases logged in PW_PHASE_LOG, with their sum.
phase_table() {
  [[ -s ${PW_PHASE_LOG:-} ]] || return 0
  local name wall user sys tw=0 tu=0 ts=0
  printf '%-28s %9s %9s %9s\n' phase wall user sys
  while IFS=$'\t' read -r name wall user sys; do
    printf '%-28s %9s %9s %9s\n' "$name" "$(_phase_mmss "$wall")" "$(_phase_mmss "$user")" \
      "$(_phase_mmss "$sys")"
    tw=$((tw + wall)) tu=$((tu + user)) ts=$((ts + sys))
  done <"$PW_PHASE_LOG"
  printf '%-28s %9s %9s %9s\n' "sum" "$(_phase_mmss "$tw")" "$(_phase_mmss "$tu")" \
    "$(_phase_mmss "$ts")"
}
