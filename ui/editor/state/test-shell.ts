// A fresh editor per test, with the shell answered per command by the test.
// The state is one module-level instance, as the page has one, so each test
// reloads the modules.

import { vi } from 'vitest';
import type { BridgeMessage } from '../bridge';

export type Answer = (args: Record<string, unknown>) => unknown;

export interface TestShell {
  answers: Record<string, Answer>;
  sent: { cmd: string; args: Record<string, unknown> }[];
}

export async function freshEditor(shell: TestShell = { answers: {}, sent: [] }) {
  vi.resetModules();
  const bridge = await import('../bridge');
  bridge.setTransport({
    post(message: BridgeMessage) {
      const args = JSON.parse(message.args) as Record<string, unknown>;
      shell.sent.push({ cmd: message.cmd, args });
      const answer = shell.answers[message.cmd];
      if (!answer) return Promise.reject(new Error(`unexpected ${message.cmd}`));
      try {
        return Promise.resolve(JSON.stringify(answer(args) ?? null));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  });
  // The editor's state modules as one namespace, as the page's harness sees them.
  const editor = {
    ...(await import('./document')),
    ...(await import('./history')),
    ...(await import('./selection')),
    ...(await import('./activity')),
    ...(await import('./locked-block')),
    ...(await import('./previews')),
  };
  const files = await import('./files');
  const layouts = await import('./layouts');
  const previews = await import('./previews');
  previews.setPreviewDecoder(async (url) => ({ image: { width: 1, height: 1 } as never, url }));
  return { editor, files, layouts, bridge, shell };
}

export const settle = () => new Promise((r) => setTimeout(r, 0));
