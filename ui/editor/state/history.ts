// Undo and redo over snapshots of the whole project as compact JSON text.
// Only `past` is bounded; `future` only ever holds what came out of `past`.

export const MAX_ENTRIES = 50;
export const MAX_BYTES = 33_554_432;

export class UndoHistory {
  current: string;
  past: string[] = [];
  future: string[] = [];
  groupStart: string | null = null;
  readonly maxEntries: number;
  readonly maxBytes: number;
  // Bytes of `past` at 2 per UTF-16 unit, kept as a running sum so that
  // trimming does not walk every snapshot on each step.
  private pastBytes = 0;

  constructor(initial: string, maxEntries = MAX_ENTRIES, maxBytes = MAX_BYTES) {
    this.current = initial;
    this.maxEntries = maxEntries;
    this.maxBytes = maxBytes;
  }

  get canUndo(): boolean {
    return this.past.length > 0 || (this.groupStart !== null && this.groupStart !== this.current);
  }

  get canRedo(): boolean {
    return this.future.length > 0 && (this.groupStart === null || this.groupStart === this.current);
  }

  someSnapshot(test: (snapshot: string) => boolean): boolean {
    return this.past.some(test) || this.future.some(test) || (this.groupStart !== null && test(this.groupStart));
  }

  reset(text: string): void {
    this.current = text;
    this.past = [];
    this.pastBytes = 0;
    this.future = [];
    this.groupStart = null;
  }

  observe(text: string): void {
    if (text === this.current) return;
    if (this.groupStart === null) {
      this.pushPast(this.current);
      this.future = [];
    }
    this.current = text;
  }

  begin(text: string): void {
    this.observe(text);
    if (this.groupStart === null) this.groupStart = this.current;
  }

  end(text: string): void {
    this.observe(text);
    if (this.groupStart !== null && this.groupStart !== this.current) {
      this.pushPast(this.groupStart);
      this.future = [];
    }
    this.groupStart = null;
  }

  undo(text: string): string | undefined {
    this.end(text);
    const previous = this.past.pop();
    if (previous === undefined) return undefined;
    this.pastBytes -= previous.length * 2;
    this.future.push(this.current);
    this.current = previous;
    return previous;
  }

  redo(text: string): string | undefined {
    this.end(text);
    const next = this.future.pop();
    if (next === undefined) return undefined;
    this.pushPast(this.current);
    this.current = next;
    return next;
  }

  private pushPast(snapshot: string): void {
    this.past.push(snapshot);
    this.pastBytes += snapshot.length * 2;
    while (this.past.length > 1 && (this.past.length > this.maxEntries || this.pastBytes > this.maxBytes)) {
      this.pastBytes -= this.past.shift()!.length * 2;
    }
  }
}
