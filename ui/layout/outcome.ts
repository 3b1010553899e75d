// One result shape for every operation that may refuse: what it made and the
// status line's text, or the refusal's text and, when locked slots refused
// it, which ones.

export type Outcome<T = undefined> =
  | { ok: true; value: T; status?: string }
  /** `lockedBy`: the ids of the locked slots that refused it; the editor says why. */
  | { ok: false; error: string; lockedBy?: readonly string[] };

export function done<T = undefined>(value?: T, status?: string): Outcome<T> {
  return status === undefined ? { ok: true, value: value as T } : { ok: true, value: value as T, status };
}

export function refused<T = never>(error: string, lockedBy?: readonly string[]): Outcome<T> {
  return lockedBy === undefined ? { ok: false, error } : { ok: false, error, lockedBy };
}

/** The text of anything thrown or rejected: an Error's message, else the value as text. */
export function messageOf(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
