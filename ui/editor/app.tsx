import { useEffect } from 'preact/hooks';
import { signal } from '@preact/signals';
import { appVersion, isDesktopShell } from './bridge';

const version = signal<string>('');
const status = signal<string>(
  isDesktopShell()
    ? 'Create or open a project to get started.'
    : 'Run QuiltBox as a desktop app to use project and export features.',
);

export function App({ solverReady }: { solverReady: Promise<void> }) {
  useEffect(() => {
    solverReady.catch((e: unknown) => {
      status.value = `Error: ${e instanceof Error ? e.message : String(e)}`;
    });
  }, [solverReady]);

  useEffect(() => {
    if (!isDesktopShell()) return;
    appVersion().then(
      (v) => { version.value = v; },
      (e: unknown) => { status.value = `Error: ${e instanceof Error ? e.message : String(e)}`; },
    );
  }, []);

  return (
    <div class="shell">
      <aside class="panel">
        <header class="brand">
          <span class="logo" aria-hidden="true">
            <i /><i /><i /><i />
          </span>
          <span class="name">QuiltBox</span>
          {version.value && <span class="version">{version.value}</span>}
        </header>
        <section class="section">
          <h2>Project</h2>
          <p class="muted">Untitled project</p>
        </section>
        <p class="status" role="status">{status.value}</p>
      </aside>
      <main class="workspace">
        <div class="sheet" aria-label="Layout canvas">
          <div class="placeholder">Photos you import appear here as a puzzle layout.</div>
        </div>
      </main>
    </div>
  );
}
