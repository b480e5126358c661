// Reads an export.pdb and analysis files with the published reader (rekordbox-parser) and prints
// what it found as one JSON document, for the device format tests to compare with their inputs.
// Usage: node read_device_files.js <export.pdb or -> [analysis files...]
'use strict';
const fs = require('fs');
const {parsePdb, parseAnlz, tableRows, RekordboxPdb} = require('rekordbox-parser');

const text = (s) => (s && s.body ? s.body.text : null);

function readPdb(file) {
  const db = parsePdb(fs.readFileSync(file));
  const out = {tables: [], tracks: [], artists: [], albums: [], genres: [], keys: [], colors: [], artwork: [],
               playlistTree: [], entries: []};
  const T = RekordboxPdb.PageType;
  for (const table of db.tables) {
    out.tables.push(table.type);
    for (const row of tableRows(table)) {
      switch (table.type) {
        case T.TRACKS:
          out.tracks.push({id: row.id, title: text(row.title), filePath: text(row.filePath),
                           analyzePath: text(row.analyzePath), filename: text(row.filename),
                           comment: text(row.comment), dateAdded: text(row.dateAdded), artistId: row.artistId,
                           albumId: row.albumId, genreId: row.genreId, keyId: row.keyId, artworkId: row.artworkId,
                           tempo: row.tempo, duration: row.duration, fileSize: row.fileSize, colorId: row.colorId,
                           rating: row.rating, sampleRate: row.sampleRate, bitrate: row.bitrate,
                           trackNumber: row.trackNumber, year: row.year, playCount: row.playCount,
                           sampleDepth: row.sampleDepth, discNumber: row.discNumber});
          break;
        case T.ARTISTS: out.artists.push({id: row.id, name: text(row.name)}); break;
        case T.ALBUMS: out.albums.push({id: row.id, artistId: row.artistId, name: text(row.name)}); break;
        case T.GENRES: out.genres.push({id: row.id, name: text(row.name)}); break;
        case T.KEYS: out.keys.push({id: row.id, name: text(row.name)}); break;
        case T.COLORS: out.colors.push({id: row.id, name: text(row.name)}); break;
        case T.ARTWORK: out.artwork.push({id: row.id, path: text(row.path)}); break;
        case T.PLAYLIST_TREE:
          out.playlistTree.push({id: row.id, parentId: row.parentId, sortOrder: row.sortOrder,
                                 isFolder: row.isFolder, name: text(row.name)});
          break;
        case T.PLAYLIST_ENTRIES:
          out.entries.push({entryIndex: row.entryIndex, trackId: row.trackId, playlistId: row.playlistId});
          break;
      }
    }
  }
  return out;
}

function fourcc(n) {
  return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
}

function readAnlz(file) {
  const anlz = parseAnlz(fs.readFileSync(file));
  const out = {file, lenFile: anlz.lenFile, sections: [], path: null, beats: [], pcob: [], pco2: [], sizes: {}};
  for (const s of anlz.sections) {
    const tag = fourcc(s.fourcc);
    out.sections.push({tag, lenHeader: s.lenHeader, lenTag: s.lenTag});
    const b = s.body;
    switch (tag) {
      case 'PPTH': out.path = b.path === undefined ? '' : b.path.replace(/\u0000+$/, ''); break;
      case 'PQTZ': out.beats = b.beats.map((x) => [x.beatNumber, x.tempo, x.time]); break;
      case 'PCOB':
        out.pcob.push({type: b.type, cues: b.cues.map((c) => ({hotCue: c.hotCue, status: c.status, type: c.type,
                                                                time: c.time, loopTime: c.loopTime}))});
        break;
      case 'PCO2':
        out.pco2.push({type: b.type, cues: b.cues.map((c) => ({hotCue: c.hotCue, type: c.type, time: c.time,
                                                               loopTime: c.loopTime, colorId: c.colorId,
                                                               comment: (c.comment || '').replace(/\u0000+$/, ''),
                                                               colorCode: c.colorCode, rgb: [c.colorRed, c.colorGreen,
                                                               c.colorBlue]}))});
        break;
      case 'PWAV': case 'PWV2': out.sizes[tag] = b.data.length; break;
      case 'PWV3': case 'PWV4': case 'PWV5':
        out.sizes[tag] = [b.lenEntryBytes, b.lenEntries, b.entries.length];
        break;
      case 'PSSI': out.sizes[tag] = [b.lenEntryBytes, b.lenEntries, b.body.entries.length]; break;
    }
  }
  return out;
}

const [pdbFile, ...anlzFiles] = process.argv.slice(2);
const result = {pdb: pdbFile && pdbFile !== '-' ? readPdb(pdbFile) : null, anlz: anlzFiles.map(readAnlz)};
process.stdout.write(JSON.stringify(result));
