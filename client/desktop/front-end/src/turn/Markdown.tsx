import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

const outside = /^(https?|mailto):/i;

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
  table: ({ children }) => (
    <div className="md-table-box">
      <table>{children}</table>
    </div>
  ),
};

export function Markdown({ text }: { text: string }) {
  return (
    <div className="assistant-text">
      <ReactMarkdown remarkPlugins={[remarkGfm, htmlAsText]} components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
