import { secretStorePlace } from "../credentials/storeText";
import { Button } from "../widgets/Button";

const cards: Array<[string, string]> = [
  [
    "Пароли — только у вас на машине.",
    `Пароли хранятся ${secretStorePlace} — и никогда не уходят на сервер.`,
  ],
  [
    "Реальные имена не покидают ваш компьютер.",
    "Имена пользователей, контрагентов, документов и рабочих мест заменяются псевдонимами (User#a3f, Counterparty#b2e) до отправки, а таблица соответствия остаётся на этом компьютере.",
  ],
  [
    "Только чтение, ничего не меняем.",
    "Сейчас программа только читает журналы, выгрузки и состояние СУБД. Менять что-либо она будет позже и только после явного подтверждения каждого действия.",
  ],
  [
    "Сейчас попробую сам разобраться в вашей среде.",
    "Подключусь к кластеру 1С, найду базы, определю операционную систему и СУБД, найду пути к журналам — а что не получится определить, спрошу отдельно.",
  ],
];

export function Welcome({ onNext }: { onNext: () => void }) {
  return (
    <section className="wizard-body" aria-labelledby="welcome-heading">
      <h1 id="welcome-heading">Прежде чем начать — четыре вещи, которые тебе важно знать</h1>
      <div className="welcome-cards">
        {cards.map(([title, text]) => (
          <article key={title} className="panel">
            <h3>{title}</h3>
            <p className="muted">{text}</p>
          </article>
        ))}
      </div>
      <Button onClick={onNext}>Понятно, поехали</Button>
    </section>
  );
}
