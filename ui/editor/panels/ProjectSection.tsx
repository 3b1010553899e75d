import { runBusy } from '../state/activity';
import { dirty, projectPath } from '../state/document';
import { newProject, openProjectFile, saveProject } from '../state/files';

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
        <button type="button" onClick={() => runBusy(newProject)}>New</button>
        <button type="button" onClick={() => runBusy(openProjectFile)}>Open</button>
        <button type="button" onClick={() => runBusy(async () => { await saveProject(false); })}>Save</button>
        <button type="button" onClick={() => runBusy(async () => { await saveProject(true); })}>Save as</button>
      </div>
    </section>
  );
}
