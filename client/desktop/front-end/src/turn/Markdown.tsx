import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { longRunsOf } from "../widgets/LongRuns";
import { FitTable } from "./FitTable";

const outside = /^(https?|mailto):/i;
// A knowledge-base page named as [[id]]; ids hold only letters, digits, _ and -.
const pageMark = /\[\[([A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)\]\]/g;
const pageHref = "#qel-page:";

// Raw HTML in the assistant's text is shown as text, never rendered.
function htmlAsText() {
  return (tree: any) => {
    const visit = (node: any) => {
      if (node.type === "html") node.type = "text";
      node.children?.forEach(visit);
    };
    visit(tree);
  };
}

function Link({ href, children }: { href?: string; children?: React.ReactNode }) {
  if (!href || !outside.test(href)) return <span className="md-link-text">{children}</span>;
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" referrerPolicy="no-referrer">
      {children}
    </a>
  );
}

// Images are never loaded: an image becomes a link to its address.
function Image({ src, alt }: { src?: string; alt?: string }) {
  const label = alt || src || "";
  return <Link href={src}>{label}</Link>;
}

const components: Components = {
  a: ({ href, children }) => <Link href={href}>{children}</Link>,
  img: ({ src, alt }) => <Image src={src} alt={alt} />,
  table: ({ children }) => <FitTable>{children}</FitTable>,
  th: ({ children, style }) => <th style={style}>{longRunsOf(children)}</th>,
  td: ({ children, style }) => <td style={style}>{longRunsOf(children)}</td>,
};

// With `onPage`, [[id]] marks become links that hand the id over; nothing
// builds an address or a path of it.
function pageComponents(onPage: (id: string) => void): Components {
  return {
    ...components,
    a: ({ href, children }) =>
      href?.startsWith(pageHref) ? (
        <button type="button" className="link-like md-page-link" onClick={() => onPage(href.slice(pageHref.length))}>
          {children}
        </button>
      ) : (
        <Link href={href}>{children}</Link>
      ),
  };
}

export function Markdown({ text, onPage }: { text: string; onPage?: (id: string) => void }) {
  const body = onPage ? text.replace(pageMark, (_, id: string) => `[${id}](${pageHref}${id})`) : text;
  return (
    <div className="assistant-text">
      <ReactMarkdown remarkPlugins={[remarkGfm, htmlAsText]} components={onPage ? pageComponents(onPage) : components}>
        {body}
      </ReactMarkdown>
    </div>
  );
}
