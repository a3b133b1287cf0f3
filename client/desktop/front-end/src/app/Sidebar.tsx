import type { ReactNode } from "react";
import { productVersion } from "../build";
import { ActivityIcon, BookIcon, ChartIcon, HelpIcon, MessageIcon, PlusIcon, ScrollIcon, UploadIcon } from "../widgets/icons";

export type Section = "sessions" | "diagnostics" | "reports" | "wiki" | "logs";

type Item = { icon: ReactNode; label: string; section?: Section; disabledTip?: string };

const upper: Item[] = [
  { icon: <MessageIcon />, label: "Разговор", section: "sessions" },
  { icon: <ActivityIcon />, label: "Диагностика", section: "diagnostics" },
  { icon: <ChartIcon />, label: "Отчёты", section: "reports" },
  { icon: <BookIcon />, label: "База знаний", section: "wiki" },
  {
    icon: <UploadIcon />,
    label: "Отправленное",
    disabledTip: "Отправленное — своего раздела пока нет: вкладка «Отправленное» в панели «Что видит сервер» наверху",
  },
];

const lower: Item[] = [
  { icon: <ScrollIcon />, label: "Журнал", section: "logs" },
  { icon: <HelpIcon />, label: "Справка", disabledTip: "Справка — своего раздела пока нет: спросите помощника в чате" },
];

type Props = { active: Section; onSelect: (s: Section) => void; onNewConversation: () => void };

export function Sidebar({ active, onSelect, onNewConversation }: Props) {
  const item = (it: Item) => (
    <li key={it.label}>
      <button
        type="button"
        className="nav-item"
        aria-current={it.section === active ? "page" : undefined}
        disabled={!it.section}
        title={it.disabledTip ?? it.label}
        onClick={(e) => {
          e.currentTarget.focus();
          if (it.section) onSelect(it.section);
        }}
      >
        {it.icon}
        <span>{it.label}</span>
      </button>
    </li>
  );
  return (
    <nav aria-label="Навигация" className="sidebar">
      <div className="nav-brand" title="1С Кел">
        1С
      </div>
      <ul>
        <li>
          <button type="button" className="nav-item" onClick={onNewConversation}>
            <PlusIcon />
            <span>Новый разговор</span>
          </button>
        </li>
        {upper.map(item)}
      </ul>
      <div className="nav-space" />
      <ul>{lower.map(item)}</ul>
      <div className="nav-version" title={`Версия ${productVersion}`}>
        <span className="nav-version-word">версия </span>
        {productVersion}
      </div>
    </nav>
  );
}
