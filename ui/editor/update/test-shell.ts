// A stand-in for the desktop shell behind the bridge's transport, for the
// update check's unit tests: each command is answered by a handler, and every
// call is recorded with its decoded arguments.
import { setTransport } from '../bridge';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers a command: the JSON value to send back, or a throw for a refusal. */
export type Handler = (args: Record<string, unknown>) => unknown;

export function fakeShell(handlers: Record<string, Handler>): ShellCall[] {
  const calls: ShellCall[] = [];
  setTransport({
    async post(message) {
      const args = JSON.parse(message.args) as Record<string, unknown>;
      calls.push({ cmd: message.cmd, args });
      const handler = handlers[message.cmd];
      if (!handler) throw new Error(`Command ${message.cmd} not allowed by ACL`);
      return JSON.stringify(await handler(args));
    },
  });
  return calls;
}

/** An `http.fetch` answer as the shell gives it. */
export function served(status: number, body: string): Handler {
  return () => ({ status, statusText: '', headers: {}, body });
}

/** A manifest with both platforms, built from the entries given for each. */
export function manifest(macos: unknown, windows: unknown = { aarch64: null, x64: null }): string {
  return JSON.stringify({ architectures: { macos, windows } });
}
