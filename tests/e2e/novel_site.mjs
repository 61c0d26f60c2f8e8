// A small novel site on 127.0.0.1 for the end-to-end runs of the network pages: a
// book-source document, two categories of two pages each, a search, a detail page, a
// table of contents with relative and absolute links, and chapters in UTF-8 and in GBK.
import { createServer } from 'node:http';

const html = (body) => `<html><head><meta charset="utf-8"></head><body>${body}</body></html>`;

function bookRows(prefix, page) {
  let rows = '';
  for (let i = 1; i <= 3; i++) {
    rows += `<div class="book"><a href="/book/1">${prefix}${page}-${i}</a>` +
      `<span class="author">作者${i}</span><span class="kind">玄幻</span></div>`;
  }
  return rows;
}

// The source that the site describes; `extra` overrides keys.
export function siteSource(base, extra = {}) {
  return {
    bookSourceGroup: '测试',
    bookSourceName: '本地站',
    bookSourceUrl: base,
    lastUpdateTime: 0,
    searchUrl: '/search?q={{key}}&p={{page}}',
    exploreUrl: JSON.stringify([
      { title: '玄幻', url: '/cat/xuanhuan/{{page}}' },
      { title: '都市', url: '/cat/dushi/{{page}}' },
    ]),
    ruleExplore: { bookList: '@css:div.book', bookUrl: '@css:a@href', name: '@css:a@text',
      author: '@css:span.author@text', kind: '@css:span.kind@text' },
    ruleSearch: { bookList: '@css:div.book', bookUrl: '@css:a@href', name: '@css:a@text',
      author: '@css:span.author@text', kind: '@css:span.kind@text' },
    ruleBookInfo: { name: '@css:h1@text', author: '@css:p.author@text', kind: '@css:p.kind@text',
      intro: '@css:p.intro@text', lastChapter: '@css:p.last@text', tocUrl: '@css:a.toc@href',
      wordCount: '@css:p.words@text' },
    ruleToc: { chapterList: '@css:ul.toc li', chapterName: '@css:a@text', chapterUrl: '@css:a@href' },
    ruleContent: { content: '@css:#content@text' },
    ...extra,
  };
}

export async function startSite({
  chapterText = (n) => (n === 1 ? Array.from({ length: 60 }, (_, k) => `第${n}章第${k + 1}行。`).join('\n')
    : `第${n}章的正文。\n第二段。`),
} = {}) {
  const seen = [];
  let base = '';
  const server = createServer((req, res) => {
    seen.push(req.url);
    const url = new URL(req.url, base);
    const send = (status, body, type = 'text/html; charset=utf-8') => {
      res.writeHead(status, { 'Content-Type': type });
      res.end(body);
    };
    let m;
    if (url.pathname === '/sources.json') {
      const doc = [siteSource(base), { bookSourceName: '坏的' },
        siteSource(base, { bookSourceName: '无分类站', ruleExplore: null })];
      return send(200, JSON.stringify(doc), 'application/json');
    }
    if (url.pathname === '/not-json') return send(200, '<html>not json</html>');
    if (url.pathname === '/missing') return send(404, 'no such page', 'text/plain');
    if (url.pathname === '/cut') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '1000' });
      res.write('[{"bookSourceName": "半');
      setTimeout(() => res.socket.destroy(), 50);
      return undefined;
    }
    if ((m = url.pathname.match(/^\/cat\/(\w+)\/(\d+)$/))) {
      return send(200, html(bookRows(m[1] === 'xuanhuan' ? '玄幻书' : '都市书', m[2])));
    }
    if (url.pathname === '/search') {
      const q = url.searchParams.get('q');
      if (q === 'slow') {
        setTimeout(() => send(200, html(bookRows('慢', 1))), 3000);
        return undefined;
      }
      if (q === 'big') {
        return send(200, html('<div class="book"><a href="/book/2">大书</a>' +
          '<span class="author">作者</span><span class="kind">玄幻</span></div>'));
      }
      if (q === 'evil') {
        const evil = '\x1b]52;c;SGVsbG8=\x07\x1b]0;pwned\x07\u009b2J\u202e';
        return send(200, html(`<div class="book"><a href="/book/1">书${evil}名</a>` +
          `<span class="author">作${evil}者</span></div>`));
      }
      return send(200, html(bookRows(`搜${q}`, url.searchParams.get('p'))));
    }
    if (url.pathname === '/book/1') {
      return send(200, html('<h1>斗气大陆</h1><p class="author">天蚕</p><p class="kind">玄幻</p>' +
        '<p class="intro">少年的故事。</p><p class="last">第三章 风雪</p><p class="words">30万字</p>' +
        '<a class="toc" href="/book/1/toc">目录</a>'));
    }
    if (url.pathname === '/book/1/toc') {
      return send(200, html('<ul class="toc"><li><a href="/chapter/1">第一章 开端</a></li>' +
        `<li><a href="${base}/chapter/2">第二章 远行</a></li>` +
        '<li><a href="/gbk/3">第三章 风雪</a></li></ul>'));
    }
    // A book of 400 chapters, each answered after 400 ms.
    if (url.pathname === '/book/2') {
      return send(200, html('<h1>大书</h1><p class="author">作者</p><p class="kind">玄幻</p>' +
        '<p class="intro">很长。</p><p class="last">第400章</p><p class="words">1万字</p>' +
        '<a class="toc" href="/book/2/toc">目录</a>'));
    }
    if (url.pathname === '/book/2/toc') {
      let rows = '';
      for (let n = 1; n <= 400; n++) rows += `<li><a href="/slow/${n}">大书第${n}章</a></li>`;
      return send(200, html(`<ul class="toc">${rows}</ul>`));
    }
    if ((m = url.pathname.match(/^\/slow\/(\d+)$/))) {
      setTimeout(() => send(200, html(`<div id="content">大书第${m[1]}章的正文。</div>`)), 400);
      return undefined;
    }
    if ((m = url.pathname.match(/^\/chapter\/(\d+)$/))) {
      return send(200, html(`<div id="content">${chapterText(Number(m[1]))}</div>`));
    }
    if (url.pathname === '/gbk/3') {
      // "第三章的正文：风雪夜归人。" in GBK, declared by the response charset.
      const text = Buffer.from('b5dac8fdd5c2b5c4d5fdcec4a3bab7e7d1a9d2b9b9e9c8cba1a3', 'hex');
      res.writeHead(200, { 'Content-Type': 'text/html; charset=GBK' });
      res.end(Buffer.concat([Buffer.from('<div id="content">'), text, Buffer.from('</div>')]));
      return undefined;
    }
    return send(404, 'not found', 'text/plain');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  return { base, seen, close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }) };
}
