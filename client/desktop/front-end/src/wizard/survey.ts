// The clarification survey: one block per section of the rows still open.
import type { Row } from "./review";

export type SurveySection = { id: string; title: string; question: string };

const sectionTable: SurveySection[] = [
  {
    id: "platform",
    title: "Версия платформы",
    question: "Подскажи полный номер версии платформы в формате X.Y.Z.W, например 8.5.1.1150 — его видно в окне «О программе».",
  },
  { id: "cluster", title: "Адрес кластера", question: "Назови адрес и порт центрального сервера 1С (обычно вида host:1540)." },
  { id: "infobases", title: "Список баз", question: "Перечисли базы и кратко — для чего каждая." },
  {
    id: "server_os",
    title: "Сервер 1С",
    question: "Сервер на Windows или на Linux? И как к нему удобнее подключаться — по SSH или через WinRM?",
  },
  {
    id: "logs",
    title: "Журналы",
    question: "Если знаешь — где лежат каталог технологического журнала и журнал регистрации. Не знаешь — это не страшно, пропусти.",
  },
  {
    id: "dbms",
    title: "СУБД",
    question: "СУБД — PostgreSQL или MS SQL? Назови адрес, порт, имя базы и имя учётки только для чтения.",
  },
  { id: "other", title: "Дополнительно", question: "Эти значения автодетект не дотянулся определить — опиши их вручную." },
];

const sectionOfKey: Record<string, string> = {
  platform_version: "platform",
  cluster_address: "cluster",
  infobases: "infobases",
  os_type: "server_os",
  eventlog_path: "logs",
  techlog_path: "logs",
  techlog_dir: "logs",
  dbms: "dbms",
  db_server: "dbms",
  db_name: "dbms",
};

export function surveySections(rows: Row[]): SurveySection[] {
  const ids: string[] = [];
  for (const r of rows) {
    if (r.status !== "needs_input") continue;
    const id = sectionOfKey[r.key] ?? "other";
    if (!ids.includes(id)) ids.push(id);
  }
  return ids.map((id) => sectionTable.find((s) => s.id === id)!);
}

export function surveyAnswers(answers: Record<string, string>, sections: SurveySection[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const s of sections) {
    const a = (answers[s.id] ?? "").trim();
    if (a !== "") out[s.id] = a;
  }
  return out;
}
