import { runBusy } from '../state/activity';
import { dirty, projectPath } from '../state/document';
import { newProject, openNamedProject, openProjectFile, saveProject } from '../state/files';
import { recentList, refreshRecent } from '../state/desktop';
import { keyed } from '../keys-text';

export function projectName(path: string | null): string {
  if (path === null) return 'Untitled project';
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

export function ProjectSection() {
  const path = projectPath.value;
  const unsaved = dirty.value;
  return (
    <section class="section project">
      <h2 class="section-title">Project</h2>
      <div class="project-header">
        <span class="project-name" title={path ?? 'Unsaved project'}>{projectName(path)}</span>
        <span
          class={`project-state${unsaved ? ' unsaved' : ''}`}
          role="img"
          aria-label={unsaved ? 'Unsaved changes' : 'No unsaved changes'}
          title={unsaved ? 'Unsaved changes' : 'No unsaved changes'}
        >
          {unsaved ? '●' : '✓'}
        </span>
      </div>
      <div class="button-row four">
        <button type="button" {...keyed('New project', 'Mod+N')} onClick={() => runBusy(newProject)}>New</button>
        <button type="button" {...keyed('Open project', 'Mod+O')} onClick={() => runBusy(openProjectFile)}>Open</button>
        <button type="button" {...keyed('Save', 'Mod+S')} onClick={() => runBusy(async () => { await saveProject(false); })}>Save</button>
        <button type="button" {...keyed('Save as', 'Mod+Shift+S')} onClick={() => runBusy(async () => { await saveProject(true); })}>Save as</button>
      </div>
      <RecentProjects current={path} />
    </section>
  );
}

/** The desktop's recently used projects, the one open left out. */
function RecentProjects({ current }: { current: string | null }) {
  const shown = recentList.value.filter((r) => r.path !== current);
  if (shown.length === 0) return null;
  return (
    <details class="recent" onToggle={(e) => { if ((e.currentTarget as HTMLDetailsElement).open) void refreshRecent(); }}>
      <summary>Recent projects</summary>
      <ul class="recent-list">
        {shown.map((r) => (
          <li key={r.path}>
            <button type="button" class="link" title={r.path} onClick={() => runBusy(() => openNamedProject(r.path))}>
              {r.name}
            </button>
          </li>
        ))}
      </ul>
    </details>
  );
}
