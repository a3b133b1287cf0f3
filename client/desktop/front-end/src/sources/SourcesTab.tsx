import { useEffect } from "react";
import { RecordingControl } from "../recording/RecordingControl";
import { recording } from "../recording/store";

export function SourcesTab() {
  useEffect(() => void recording.refresh(), []);
  return (
    <section className="sources-tab" aria-labelledby="sources-heading">
      <h3 id="sources-heading">Источники данных</h3>
      <section role="region" aria-label="Непрерывная запись" className="panel">
        <h4>Непрерывная запись</h4>
        <RecordingControl />
      </section>
    </section>
  );
}
