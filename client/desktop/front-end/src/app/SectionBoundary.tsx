import { Component, Fragment, type ReactNode } from "react";
import { errText, log } from "../ipc/log";

// `visible` false keeps the failure text of a hidden kept section out of sight.
type Props = { label: string; visible?: boolean; children: ReactNode };
type State = { failed: boolean; generation: number };

// A fault while one section is drawn stays inside that section: the frame,
// the other sections and the way back remain. «Обновить» draws it anew.
export class SectionBoundary extends Component<Props, State> {
  state: State = { failed: false, generation: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(err: unknown): void {
    log.error("section: drawing failed", { section: this.props.label, err: errText(err) });
  }

  render() {
    if (!this.state.failed) return <Fragment key={this.state.generation}>{this.props.children}</Fragment>;
    return (
      <section className="panel section-panel" aria-label={this.props.label} hidden={this.props.visible === false}>
        <div role="alert" className="alert alert-danger">
          Раздел «{this.props.label}» не удалось показать. Откройте другой раздел или нажмите «Обновить».
        </div>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => this.setState((s) => ({ failed: false, generation: s.generation + 1 }))}>
          Обновить
        </button>
      </section>
    );
  }
}
