import type { ReactNode } from "react";

export function Alert({ tone = "danger", children }: { tone?: "danger" | "warning"; children: ReactNode }) {
  return (
    <div role="alert" className={`alert alert-${tone}`}>
      {children}
    </div>
  );
}
