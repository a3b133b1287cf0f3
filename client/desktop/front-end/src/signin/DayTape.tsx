// An empty day tape behind the sign-in form; static decoration.
const x = (minute: number) => 80 + (minute / 1440) * 1120;
const now = 845;

export function DayTape() {
  const hours = Array.from({ length: 25 }, (_, h) => h);
  const slots = Array.from({ length: 72 }, (_, i) => i * 20);
  return (
    <svg className="day-tape" viewBox="0 0 1280 130" aria-hidden="true" preserveAspectRatio="xMidYMid meet">
      <line x1={x(0)} y1={96} x2={x(1440)} y2={96} className="tape-axis" />
      {hours.map((h) => {
        const long = h % 3 === 0;
        return (
          <g key={h}>
            <line x1={x(h * 60)} y1={96} x2={x(h * 60)} y2={long ? 84 : 90} className="tape-tick" />
            {long && (
              <text x={x(h * 60)} y={116} textAnchor="middle" className="tape-label">
                {`${String(h).padStart(2, "0")}:00`}
              </text>
            )}
          </g>
        );
      })}
      {slots.flatMap((m) => {
        const count = m < now ? 4 : 1;
        return Array.from({ length: count }, (_, k) => (
          <circle key={`${m}-${k}`} cx={x(m) + 4} cy={70 - k * 8} r={1.6} className="tape-dot" />
        ));
      })}
      <rect x={330} y={16} width={340} height={30} rx={8} className="tape-plate" />
      <text x={500} y={36} textAnchor="middle" className="tape-plate-text">
        Здесь появятся сутки вашего сервера
      </text>
      <line x1={x(now)} y1={8} x2={x(now)} y2={100} className="tape-now" />
      <text x={x(now) + 6} y={12} className="tape-label">
        сейчас
      </text>
    </svg>
  );
}
