/** The text a failure is logged with: its message, or the value itself. */
export const describeError = (error: unknown): string =>
  error instanceof Error ? error.message : String(error);
