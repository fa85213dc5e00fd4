// A realistic news feed: pictures, a long article using every kind of article markup, links of
// every kind, and one article without a picture.
import { API, ARMORY, WIKI, article } from './news';

const longBody = `
<p>The forges of <strong>Ironhollow</strong> are lit again. This season brings a new zone, a reworked
crafting tree and the first ranked arena of the year. Read the <a href="${WIKI}/">wiki</a> for the
full crafting tables, or compare your gear in the <a href="/armory/season-4">armory</a>.</p>
<h2>What's new</h2>
<ul>
  <li>The <em>Catacombs</em> open for parties of three to five.</li>
  <li>Blacksmiths can now <b>reforge</b> rare items once per day.</li>
  <li>Ranked arena: matches start on <code>/arena join</code>.</li>
</ul>
<blockquote><p>"We wanted crafting to feel like a journey, not a menu." — the design team</p></blockquote>
<h3>Balance changes</h3>
<table>
  <thead><tr><th>Class</th><th>Change</th><th>Patch</th></tr></thead>
  <tbody>
    <tr><td>Warden</td><td>Shield Wall cooldown 40 s → 32 s</td><td>1.4.2</td></tr>
    <tr><td>Mystic</td><td>Crystal Lance damage +6 %</td><td>1.4.2</td></tr>
    <tr><td>Ranger</td><td>Trap arming time 1.5 s → 1.2 s</td><td>1.4.3</td></tr>
  </tbody>
</table>
<pre><code>/arena join ranked
/arena leave</code></pre>
<hr>
<p>Questions? Write to <a href="mailto:support@brimvale.invalid">support</a> or visit the
<a href="https://forum.example.org/t/season-4">community forum</a>.</p>
<img src="${API}/media/City_Blacksmith.png" alt="The blacksmith at work">
<p>See you in Brimvale!</p>`;

export const sampleNews = [
  article(1, {
    title: 'Season 4: The Forges of Ironhollow',
    content_html: longBody,
    image_path: `${API}/media/City_Blacksmith.png`,
    created_at: '2025-03-07T10:00:00Z',
  }),
  article(2, {
    title: 'Ranked arena opens this weekend with new rewards for every bracket',
    content_html: '<p>Queue up from Friday. Rewards are sent <em>at the end</em> of the season.</p>',
    image_path: `${API}/media/Forest_PvP.png`,
    created_at: '2025-03-03T18:30:00Z',
  }),
  article(3, {
    title: 'Catacombs hotfix',
    content_html: '<p>Fixed a door that stayed shut &amp; a chest that would not open.</p>',
    created_at: '2025-02-27T09:00:00Z',
  }),
  article(4, {
    title: 'Community spotlight: builders of the month',
    content_html: `<p>Show us your halls on the <a href="${ARMORY}/">armory</a>.</p>`,
    image_path: `${API}/media/Catacomb_PvP.png`,
    created_at: '2025-02-20T12:00:00Z',
  }),
];
