// How a fault is shown to tests: without its compiled pattern, and with
// "remaining" null while it never runs out.
export function describeFault(f) {
  const { regex, remaining, ...rest } = f;
  return { ...rest, remaining: remaining < 0 ? null : remaining };
}
